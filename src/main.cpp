// varnelle: the message-base browser door.
#include "browser/browser.h"

int main(int argc, char** argv) { return varnelle::browser_main(argc, argv); }
