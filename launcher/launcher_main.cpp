int pexMain(int, char **) { return 0; }
