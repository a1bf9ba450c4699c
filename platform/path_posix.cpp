#include "platform/path.h"

const char PathSeparator = '/';
const char NotInNames[] = "";

bool SamePathText(const std::string& a, const std::string& b) { return a == b; }
