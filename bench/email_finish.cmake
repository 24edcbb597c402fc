velnor_bench(email_finish SOURCES email_finish.cpp LIBS velnor_email PkgConfig::GUMBO)
