// A test library whose application object refuses to initialise.
#include "../win_app.h"

class CFailingApp : public CWinApp {
public:
    BOOL InitInstance() override { return FALSE; }
};

static CFailingApp theApp;
