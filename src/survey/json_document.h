// A machine's figures as one JSON document on one line (pyxite-replay --json), and the line
// that stands for a machine that cannot be read. docs/pyxite.schema.json is the documents'
// contract; JSON_SCHEMA_VERSION, their "schema" member, changes with their shape.
//
// Every text is taken byte by byte as Latin-1 and written with \u escapes for what is not
// printable ASCII, so that a document is valid JSON and plain ASCII whatever bytes a brand
// string holds. Nothing here throws but std::bad_alloc.
#pragma once
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "ident/feature_names.h"
#include "survey/machine_facts.h"

constexpr int JSON_SCHEMA_VERSION = 1;

// The documents of one run: the writer keeps the tree of the last document and sets its
// members anew for the next one, which costs far less than a tree of each document's own.
class json_document_writer {
public:
    json_document_writer();
    ~json_document_writer();
    json_document_writer(const json_document_writer&) = delete;
    json_document_writer& operator=(const json_document_writer&) = delete;

    // As json_document below.
    std::string document(const char* source, const machine_facts& f);

private:
    std::unique_ptr<nlohmann::ordered_json> tree_;
    // The flags the tree's "features" array names, element by element.
    std::vector<feature_bit> features_;
};

// source: the machine's name as given ("-" for standard input), or nullptr for the machine
// the program runs on. Without its line end.
std::string json_document(const char* source, const machine_facts& f);
// {"source": SOURCE, "error": REASON}, without its line end.
std::string json_error_line(const char* source, const std::string& reason);
