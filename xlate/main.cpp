#include <cstdio>
int main() { std::fputs("usage: quillfen_xlate --serve | quillfen_xlate <jobs.json> <outdir>\n", stderr); return 2; }
