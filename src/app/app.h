#pragma once
// The application: flags and environment, start-up, serving, shutdown.
namespace tvn::app {

// The whole program; returns the process exit code.
int run(int argc, char** argv);

}  // namespace tvn::app
