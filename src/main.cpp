// The program's entry: the flags and environment go to the application.
#include "app/app.h"

int main(int argc, char** argv) { return tvn::app::run(argc, argv); }
