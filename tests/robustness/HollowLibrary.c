/* A library by libwayland-client's name with none of its functions. */
int glimmerpane_hollow_library = 1;
