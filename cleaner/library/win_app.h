// The least of the class library's application object that a regular DLL
// needs: one static object per module, whose InitInstance runs once when the
// module is loaded; a FALSE result makes the load fail.
#pragma once

#include <windows.h>

class CWinApp {
public:
    explicit CWinApp(const wchar_t* appName = nullptr);
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;
    virtual ~CWinApp();

    virtual BOOL InitInstance();

    // The module's application object, or null.
    static CWinApp* Current() noexcept;

    // The name the module gave its application object, as the class library has it.
    const wchar_t* const m_pszAppName;
};
