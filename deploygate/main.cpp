// deploygate: runs the setup steps listed in deploygate.ini beside the program.
#include "deploygate/deploygate_app.h"

CDeployGateApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
