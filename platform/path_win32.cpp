#include "platform/path.h"

const char PathSeparator = '\\';
// "/" separates names too, and ":" names a drive or a stream.
const char NotInNames[] = "/:";
