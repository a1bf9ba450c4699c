#include "platform/path.h"

const char PathSeparator = '/';
