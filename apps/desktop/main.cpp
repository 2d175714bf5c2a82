#include "pl/desktop/gtk/window.hpp"

int main(int argc, char** argv) { return pl::desktop::gtk::run(argc, argv); }
