/*
 * Calls StartProcess before RunTolvarin; main returns 0 once both have returned.
 */
#include "platform/process.h"
#include "run/driver.h"

int main() {
  StartProcess();
  RunTolvarin();
}
