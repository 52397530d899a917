/* Returns the first byte of the text, so "report" gives 'r'. */
int host_log(const char *text) { return text[0]; }
