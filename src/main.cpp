/*
 * Hands the command line to the command layer and returns its exit status.
 */
#include "cmd/root.hpp"

int main(int argc, char** argv) {
  return pvx::cmd::execute(argc, argv);
}
