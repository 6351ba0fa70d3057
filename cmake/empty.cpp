// Keeps a library target valid while its module folder is still empty.
