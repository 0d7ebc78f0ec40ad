#include "arguments.h"

#include <algorithm>
#include <climits>
#include <cwctype>

#include "categories.h"

const wchar_t kHelpText[] =
    L"Usage: korvane COMMAND [OPTIONS], korvane --help, korvane --version\r\n"
    L"  scan [CATEGORY...]    measure junk; changes nothing\r\n"
    L"  clean [CATEGORY...]   delete junk; shows what it freed\r\n"
    L"  apps                  the applications the cleaning rules find here\r\n"
    L"  gauge PERCENT         the gauge frame KVMeterRes.dll picks for PERCENT\r\n"
    L"Without categories, scan and clean cover all five and the applications\r\n"
    L"found whose rules carry no warning; naming categories limits them. A scan\r\n"
    L"also measures the other applications found, marked \"only when named\".\r\n"
    L"Categories: 1 temp (temporary files), 2 system (system caches and logs),\r\n"
    L"3 history (history and recent items), 4 cookies, 5 browser, or all.\r\n"
    L"Options:\r\n"
    L"  --apps NAME...  scan, clean: add these applications (names as listed)\r\n"
    L"  --rules FILE    scan, clean, apps: your rule file beside the built-in\r\n"
    L"                  rules (by default winapp2.ini beside korvane.exe)\r\n"
    L"  --all           apps: also the applications not found here\r\n"
    L"  --verbose       apps: list the rule file's lines that were skipped\r\n"
    L"  --json          scan, clean, apps: one JSON document on standard output\r\n"
    L"  --yes           clean: do not ask; needed when input is no console\r\n"
    L"  --classic       scan: the classic measurement, which also clears\r\n"
    L"                  read-only, hidden and system on what it counts\r\n"
    L"  --include-recent  scan, clean: the last 24 hours' temporary files too\r\n"
    L"  --out FILE      gauge: also write the frame's PNG image to FILE\r\n"
    L"Ctrl+C cancels cleanly. Exit codes: 0 done, 1 failed, 2 bad command line\r\n"
    L"(nothing was changed), 130 cancelled.\r\n";

namespace {

std::wstring Lowered(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

bool IsOption(const std::wstring& argument)
{
    return argument.size() > 2 && argument.rfind(L"--", 0) == 0;
}

// Adds one category argument (a number, a name or "all"); false when unknown.
bool AddCategory(const std::wstring& argument, std::vector<JunkCategory>& categories)
{
    const std::wstring key = Lowered(argument);
    bool known = false;
    for (const CategoryName& name : kCategoryNames) {
        if (key == L"all" || key == name.key || key == std::to_wstring(name.number)) {
            categories.push_back(name.number);
            known = true;
        }
    }
    return known;
}

// A whole signed 32-bit decimal number, nothing around it.
std::optional<int> ParsePercent(const std::wstring& text)
{
    std::size_t position = 0;
    const bool negative = !text.empty() && text[0] == L'-';
    if (!text.empty() && (text[0] == L'-' || text[0] == L'+')) {
        ++position;
    }
    if (position == text.size()) {
        return std::nullopt;
    }
    long long value = 0;
    for (; position < text.size(); ++position) {
        if (text[position] < L'0' || text[position] > L'9') {
            return std::nullopt;
        }
        value = value * 10 + (text[position] - L'0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

ParsedArguments Error(const std::wstring& message)
{
    return ParsedArguments{std::nullopt, message};
}

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::wstring>& arguments)
{
    for (const std::wstring& argument : arguments) {
        if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            Command help;
            help.verb = Verb::Help;
            return ParsedArguments{help, {}};
        }
    }
    if (arguments.empty()) {
        return Error(L"no command given (try korvane --help)");
    }
    const std::wstring verb = Lowered(arguments[0]);
    Command command;
    if (verb == L"--version") {
        command.verb = Verb::Version;
    } else if (verb == L"scan") {
        command.verb = Verb::Scan;
    } else if (verb == L"clean") {
        command.verb = Verb::Clean;
    } else if (verb == L"gauge") {
        command.verb = Verb::Gauge;
    } else if (verb == L"apps") {
        command.verb = Verb::Apps;
    } else {
        return Error(L"unknown command '" + arguments[0] + L"' (try korvane --help)");
    }

    std::vector<std::wstring> operands;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        const bool scanOrClean = command.verb == Verb::Scan || command.verb == Verb::Clean;
        const bool usesRules = scanOrClean || command.verb == Verb::Apps;
        if (argument == L"--json" && usesRules) {
            command.json = true;
        } else if (argument == L"--rules" && usesRules) {
            if (i + 1 == arguments.size() || arguments[i + 1].empty() || IsOption(arguments[i + 1])) {
                return Error(L"--rules needs a file name");
            }
            command.rulesFile = arguments[++i];
        } else if (argument == L"--apps" && scanOrClean) {
            while (i + 1 < arguments.size() && !IsOption(arguments[i + 1])) {
                command.apps.push_back(arguments[++i]);
            }
            if (command.apps.empty()) {
                return Error(L"--apps needs application names, as korvane apps lists them");
            }
        } else if ((argument == L"--all" || argument == L"--verbose") && command.verb == Verb::Apps) {
            (argument == L"--all" ? command.all : command.verbose) = true;
        } else if (argument == L"--yes" && command.verb == Verb::Clean) {
            command.yes = true;
        } else if (argument == L"--include-recent" && scanOrClean) {
            command.includeRecent = true;
        } else if (argument == L"--classic" && command.verb == Verb::Scan) {
            command.classic = true;
        } else if (argument == L"--out" && command.verb == Verb::Gauge) {
            if (i + 1 == arguments.size() || arguments[i + 1].empty() || IsOption(arguments[i + 1])) {
                return Error(L"--out needs a file name");
            }
            command.outFile = arguments[++i];
        } else if (IsOption(argument) || command.verb == Verb::Version || command.verb == Verb::Apps) {
            return Error(L"unknown option '" + argument + L"' for " + verb);
        } else {
            operands.push_back(argument);
        }
    }

    if (command.verb == Verb::Gauge) {
        if (operands.size() != 1) {
            return Error(L"gauge needs one percentage, e.g. korvane gauge 40");
        }
        const std::optional<int> percent = ParsePercent(operands[0]);
        if (!percent) {
            return Error(L"not an integer percentage: '" + operands[0] + L"'");
        }
        command.percent = *percent;
    } else if (command.verb == Verb::Scan || command.verb == Verb::Clean) {
        command.categoriesNamed = !operands.empty();
        if (operands.empty()) {
            operands.push_back(L"all");
        }
        for (const std::wstring& operand : operands) {
            if (!AddCategory(operand, command.categories)) {
                return Error(L"unknown category '" + operand + L"' (1-5, temp, system, history, cookies, browser or all)");
            }
        }
        std::sort(command.categories.begin(), command.categories.end());
        command.categories.erase(std::unique(command.categories.begin(), command.categories.end()),
                                 command.categories.end());
    }
    return ParsedArguments{command, {}};
}
