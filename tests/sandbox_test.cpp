// Seen from inside Wine: the sandbox offers no way out to the host's files.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Sandbox, HasNoDriveButC)
{
    EXPECT_EQ(GetLogicalDrives(), 1u << 2);
    EXPECT_EQ(GetFileAttributesW(L"Z:\\"), INVALID_FILE_ATTRIBUTES);
}

TEST(Sandbox, ProfileFoldersAreRealFoldersNotLinksToTheHost)
{
    wchar_t user[256] = {};
    DWORD size = 256;
    ASSERT_TRUE(GetUserNameW(user, &size));
    const std::wstring profile = std::wstring(L"C:\\users\\") + user;
    for (const wchar_t* folder : {L"\\Desktop", L"\\Documents", L"\\Downloads", L"\\Music", L"\\Pictures",
                                  L"\\Videos", L"\\AppData\\Roaming\\Microsoft\\Windows\\Templates"}) {
        SCOPED_TRACE(testing::Message() << std::string(folder, folder + wcslen(folder)));
        EXPECT_EQ(GetFileAttributesW((profile + folder).c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    }
}

}  // namespace
