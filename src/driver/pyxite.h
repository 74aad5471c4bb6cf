// The program: banner, ring-0 start, argument dispatch and the report.
#pragma once

int pyxite_main(int argc, char** argv);
void print_banner();
void print_usage();
int run_report();
