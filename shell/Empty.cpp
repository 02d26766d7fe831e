// The window and the module shell.
