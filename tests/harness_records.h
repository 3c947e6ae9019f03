// The harness's record builders: records of every file family, built field
// by field at their documented offsets, for the tests that write them into
// an installation and compare what the upgrade makes of them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "tests/harness.h"

namespace corvak::test {

// `n` bytes counting up from `first`, and `n` letters from `first` on.
Bytes Pattern(size_t n, uint8_t first);
std::string Text(size_t n, char first);

// users.dat records (1536 bytes) with these UserIds.
Bytes Users(std::initializer_list<int32_t> ids);
// Old message base (640 bytes) and file base (495 bytes) records naming
// their files, with their default scan settings.
Record MsgBase(const std::string& path, const std::string& file_name, uint8_t default_a = 0, uint8_t default_b = 0);
Record FileBase(const std::string& file_name, uint8_t default_scan = 0);
// A lastread record (16 bytes) of the given user reference.
Record LastRead(int32_t user_ref, uint8_t fill);
Record OldGroup(const std::string& a, const std::string& b, uint8_t byte_a);
Record NewGroup(int32_t number, const std::string& a, const std::string& b, uint8_t byte_a);
// A file listing record (121 bytes).
Record Listed(const std::string& name);
Record OldTheme(const std::string& text);
Record NewTheme(const std::string& text);

// Records of the "1.12 A37" step's families with every field set, and what
// the step makes of them. In the old ones the bytes past each text's length
// are 0xEE, which must not reach the new record.
Record OldUser();
Record NewUser();
Record OldFileBase();
Record NewFileBase();
Record OldMsgBase();
Record NewMsgBase();
Record OldServer();
Record NewServer(const std::string& web_root);
Record OldEvent(const std::string& text_c);
Record NewEvent(int32_t number, const std::string& text_c);

// A "1.12 A37" installation with two records of every family and a
// partial record after them.
void WriteStepFiles(const Installation& bbs);

// The lines of a "1.12 A37" step in which every conversion succeeds.
inline const std::string kStepLines =
    "Updating Base configuration to 1.12 : Success\n"
    "Updating User records to 1.12 : Success\n"
    "Updating File Base records to 1.12 : Success\n"
    "Updating Message Base records to 1.12 : Success\n"
    "Updating Server records to 1.12 : Success\n"
    "Updating Event records to 1.12 : Success\n";
inline const std::string kScanLabel = "Updating Msg/File scan settings to 1.12 : ";

}  // namespace corvak::test
