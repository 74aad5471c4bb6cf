#include "ident/features.h"
// placeholder
uint32_t id_field_width(uint32_t) { return 0; }
void print_feature_report() {}
