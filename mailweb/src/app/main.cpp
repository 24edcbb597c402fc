// The program's entry point: the application on the GTK/WebKitGTK shell.
#include "app/start.hpp"
#include "shell/gtk/backend.hpp"

int main(int argc, char** argv)
{
    // Takes the toolkit's options out of argc and argv first, so that start-up sees only the
    // launch arguments.
    auto backend = shell::gtk::create_backend(argc, argv);
    return start::run(std::move(backend), argc, argv);
}
