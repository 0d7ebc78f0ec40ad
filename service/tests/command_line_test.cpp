#include "../command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SwitchCase {
    std::vector<const wchar_t*> arguments;  // after the program name
    ProgramMode expected;
};

class CommandLine : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(CommandLine, RecognisesOnlyTheFirstArgument)
{
    std::vector<const wchar_t*> argv = {L"KorvaneSrv.exe"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    EXPECT_EQ(RecogniseProgramMode(static_cast<int>(argv.size()), argv.data()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLine,
    ::testing::Values(SwitchCase{{}, ProgramMode::ServiceDispatch},
                      SwitchCase{{L"-install"}, ProgramMode::Install},
                      SwitchCase{{L"-INSTALL"}, ProgramMode::Install},
                      SwitchCase{{L"/Install"}, ProgramMode::Install},
                      SwitchCase{{L"/iNsTaLl"}, ProgramMode::Install},
                      SwitchCase{{L"-remove"}, ProgramMode::Remove},
                      SwitchCase{{L"/REMOVE"}, ProgramMode::Remove},
                      SwitchCase{{L"-install", L"-remove"}, ProgramMode::Install},
                      SwitchCase{{L"-remove", L"-install"}, ProgramMode::Remove},
                      SwitchCase{{L"--install"}, ProgramMode::Exit},
                      SwitchCase{{L"-install2"}, ProgramMode::Exit},
                      SwitchCase{{L"-instal"}, ProgramMode::Exit},
                      SwitchCase{{L"-"}, ProgramMode::Exit},
                      SwitchCase{{L"/"}, ProgramMode::Exit},
                      SwitchCase{{L"/x"}, ProgramMode::Exit},
                      // Only A-Z fold: a dotless capital I is not an "i".
                      SwitchCase{{L"-\u0130NSTALL"}, ProgramMode::Exit},
                      SwitchCase{{L"install"}, ProgramMode::ServiceDispatch},
                      SwitchCase{{L"\\install"}, ProgramMode::ServiceDispatch},
                      SwitchCase{{L""}, ProgramMode::ServiceDispatch}));

}  // namespace
