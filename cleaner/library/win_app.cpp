#include "win_app.h"

namespace {
CWinApp* g_application = nullptr;
}

CWinApp::CWinApp(const wchar_t* appName) : m_pszAppName(appName)
{
    g_application = this;
}

CWinApp::~CWinApp()
{
    g_application = nullptr;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

CWinApp* CWinApp::Current() noexcept
{
    return g_application;
}
