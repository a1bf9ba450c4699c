#include "platform/path.h"

const char PathSeparator = '/';
const char NotInNames[] = "";
