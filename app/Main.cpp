// The one application object of Vorlund.exe.
#include "app/MainApp.h"

CMainApp theApp;
