// Where a symlink leads, as text: its target, joined to the link's directory when relative.
// A walk down a chain of links joins one target after another, so the joined name keeps no
// "." component and no repeated slash that the next join would carry along and add to.
#pragma once
#include <string>

// The name `target` (the text of the symlink `link`) stands for. An absolute target as it is,
// a relative one after the directory of `link`; "." components and repeated slashes dropped.
// ".." stays: a directory reached through a symlink has another parent than its name's. A
// trailing slash stays too (the name must then be a directory).
std::string joined_link_target(const std::string& link, const std::string& target);
