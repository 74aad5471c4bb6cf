// The --json documents in this process: the combined family and model, the figures a recording
// cannot give, and a writer that reuses its tree giving each machine the document it would get
// alone. tests/json/json-documents.py checks every machine's document against its report.
#include "survey/json_document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "parsed_machine.h"
#include "replay.h"
#include "replay/machine_file.h"
#include "survey/machine_facts.h"

namespace {

nlohmann::json document_of(const machine_file& file) {
    return nlohmann::json::parse(json_document("m.txt", facts_of_recorded_machine(file)));
}

TEST(JsonDocument, CombinedFamilyAndModelAsLscpuShowsThem) {
    const struct {
        uint32_t signature;
        uint32_t family, model;
    } cases[] = {
        {0x00B40F40, 0x1A, 0x44},  // family F plus extended family B; model 4 plus 4 * 16
        {0x00A20F12, 0x19, 0x21},  // AMD Zen 3
        {0x000906EA, 6, 0x9E},     // family 6: the extended model counts
        {0x00000F29, 0xF, 2},      // family F with extended family and model 0
        {0x00010532, 5, 3},        // below family 6 the extended model does not count
        {0x00100F00, 0x10, 0},     // family F, extended family 1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_family(c.signature), c.family) << std::hex << c.signature;
        EXPECT_EQ(display_model(c.signature), c.model) << std::hex << c.signature;
    }
}

// A recording without msr lines reads 0 from every MSR: the report prints figures of those
// zeros, the document null. With the lines, the same members hold the figures.
TEST(JsonDocument, MsrFiguresOnlyWhereTheRecordingHoldsMsrs) {
    machine_file with = read_test_file("power-gen-c.txt");
    machine_file without = with;
    for (auto& cpu : without.cpus) cpu.second.msrs.clear();
    const nlohmann::json a = document_of(with);
    const nlohmann::json b = document_of(without);
    EXPECT_EQ(a["clock"]["nominal_mhz"], 3900);
    EXPECT_EQ(a["power"]["generation"], "C");
    for (const char* member : {"nominal_mhz", "turbo", "ratio", "bus_mhz", "current_ratio"})
        EXPECT_TRUE(b["clock"][member].is_null()) << member;
    EXPECT_TRUE(b["power"].is_null());
    EXPECT_TRUE(b["thermal"].is_null());
    // What needs no MSR stays.
    EXPECT_EQ(b["cores"], a["cores"]);
    EXPECT_EQ(b["caches"], a["caches"]);
}

// The measured speed of a recording without tsc-mhz comes from the default 1000 MHz rate.
TEST(JsonDocument, MeasuredSpeedOnlyWithTheCounterRate) {
    machine_file file = read_test_file("intel-8core-coffee-lake.txt");
    EXPECT_EQ(document_of(file)["clock"]["measured_mhz"], 3600);
    file.tsc_mhz_given = false;
    EXPECT_TRUE(document_of(file)["clock"]["measured_mhz"].is_null());
}

// Where the ring-0 library cannot be loaded or started the report would not run: the CPUID
// figures stand, and no MSR is read.
TEST(JsonDocument, NoMsrFiguresWhereTheLibraryDoesNotStart) {
    for (const char* setting :
         {"ring0 absent", "ring0 init -3", "ring0 iopl 1", "ring0 missing rdmsr"}) {
        const machine_file file = parsed(
            "0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
            "0x00000001 0x00: eax=0x000306a9 ebx=0 ecx=0 edx=0x00000030\n"
            "msr 0x198 = 0x2200\n" +
            std::string(setting) + "\n");
        const nlohmann::json d = document_of(file);
        EXPECT_EQ(d["vendor"], "GenuineIntel") << setting;
        EXPECT_TRUE(d["clock"]["nominal_mhz"].is_null()) << setting;
        EXPECT_TRUE(d["clock"]["current_ratio"].is_null()) << setting;
    }
}

// One writer for machines of other shapes in turn (objects that come and go, arrays that grow
// and shrink): each line is the one a fresh writer gives.
TEST(JsonDocument, AWriterGivesEachMachineItsOwnDocument) {
    const std::vector<std::string> names = {
        "intel-8core-coffee-lake.txt", "no-cpuid.txt",     "power-gen-a.txt",
        "control-bytes.txt",           "power-gen-c.txt",  "thermal-two-cores.txt",
        "intel-8core-coffee-lake.txt", "live-epyc-kvm.txt"};
    json_document_writer writer;
    for (const std::string& name : names) {
        const machine_facts f = facts_of_recorded_machine(read_test_file(name));
        EXPECT_EQ(writer.document(name.c_str(), f), json_document(name.c_str(), f)) << name;
    }
}

TEST(JsonDocument, ErrorLine) {
    EXPECT_EQ(json_error_line("a\x1b\xe9.txt", "line 2: unknown statement 'x\"'"),
              "{\"source\":\"a\\u001b\\u00e9.txt\",\"error\":\"line 2: unknown statement "
              "'x\\\"'\"}");
    EXPECT_EQ(json_error_line(nullptr, "no CPU could be pinned, nothing recorded"),
              "{\"source\":null,\"error\":\"no CPU could be pinned, nothing recorded\"}");
}

}  // namespace
