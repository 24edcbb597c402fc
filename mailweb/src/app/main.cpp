// The program's entry point: the application on the GTK/WebKitGTK shell.
#include "app/start.hpp"
#include "shell/gtk/backend.hpp"

int main(int argc, char** argv) { return app::run(shell::gtk::create_backend(argc, argv), argc, argv); }
