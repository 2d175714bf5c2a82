#include <stdio.h>
int core_answer(void);
int main(void) { printf("%d\n", core_answer()); return 0; }
