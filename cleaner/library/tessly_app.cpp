// The cleaner library's application object. The exports use nothing of it.
#include "win_app.h"

class CKVTesslyApp : public CWinApp {
public:
    CKVTesslyApp() = default;
    ~CKVTesslyApp() override = default;

    BOOL InitInstance() override
    {
        (void)CWinApp::InitInstance();
        return TRUE;
    }
};

static CKVTesslyApp theApp;
