/*
 * Passes the process arguments to app::Main and returns its exit status.
 */
#include "app/entry.hpp"

int main(int argc, char** argv) { return stiltwork::app::Main(argc, argv); }
