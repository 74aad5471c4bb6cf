// The program: banner, ring-0 start, argument dispatch and the report.
#pragma once

// Set by the "/s" argument: the report without MSR reads, port access or clock measurement.
extern bool safe_mode;

int pyxite_main(int argc, char** argv);
void print_banner();
void print_usage();
int run_report();
