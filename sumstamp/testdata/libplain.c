/* Returns its argument plus one, so 4 gives 5. */
int plain_log(int value) { return value + 1; }
