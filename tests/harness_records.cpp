/*
 * Builds binary test records at fixed byte offsets and writes a set of them to disk as an
 * installation's data files. The Old and New builders come in pairs: the same values are placed in
 * both layouts, so a converted old record can be compared byte for byte with its new one. Old
 * records start filled with 0xEE and new ones with zeros, so a stray copied byte or an unset new
 * field shows as a difference. An offset or value changed in one builder needs its counterpart
 * changed too.
 */
#include "tests/harness_records.h"

namespace corvak::test {

// Neighbouring bytes differ, so a field copied one byte off or in the wrong order fails a
// comparison. The cast wraps past 255 to 0.
Bytes Pattern(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// The letters start again after 26: Text(30, 'A') is A to Z followed by A to D.
std::string Text(size_t n, char first) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(first + i % 26));
  return s;
}

// Only the id at offset 0 differs between the records; the rest of each is 0x33. An empty list
// gives no bytes, which makes an empty file.
Bytes Users(std::initializer_list<int32_t> ids) {
  Bytes users;
  for (int32_t id : ids) users = Concat({users, Record(1536, 0x33).I32(0, id)});
  return users;
}

// Bytes outside the four fields set here stay 0x44.
Record MsgBase(const std::string& path, const std::string& file_name, uint8_t default_a, uint8_t default_b) {
  Record r(640, 0x44);
  r.Str(116, file_name).Str(157, path).U8(485, default_a).U8(486, default_b);
  return r;
}

Record FileBase(const std::string& file_name, uint8_t default_scan) {
  Record r(495, 0x55);
  r.Str(104, file_name).U8(454, default_scan);
  return r;
}

// The 12 bytes around the reference hold `fill`, so giving records different fills lets a test
// tell them apart even when their references change.
Record LastRead(int32_t user_ref, uint8_t fill) {
  Record r(16, fill);
  r.I32(4, user_ref);
  return r;
}

Record OldGroup(const std::string& a, const std::string& b, uint8_t byte_a) {
  Record r(63, 0xEE);
  r.Str(0, a).Str(31, b).U8(62, byte_a);
  return r;
}

// The number takes the first four bytes, so each old field sits four further on: 0 becomes 4, 31
// becomes 35 and 62 becomes 66.
Record NewGroup(int32_t number, const std::string& a, const std::string& b, uint8_t byte_a) {
  Record r(67);
  r.I32(0, number).Str(4, a).Str(35, b).U8(66, byte_a);
  return r;
}

Record Listed(const std::string& name) {
  Record r(121, 0x77);
  r.Str(0, name);
  return r;
}

Record OldTheme(const std::string& text) {
  Record r(768, 0xEE);
  r.Raw(0, {1, 2, 3, 4})
      .Str(4, text)
      .Str(25, "b")
      .Str(66, "c")
      .Str(147, "d")
      .Str(228, "e")
      .Str(309, "f")
      .Raw(390, {11, 12, 13, 14, 15, 16, 17})
      .U8(397, 0x97)
      .Raw(398, {21, 22, 23, 24, 25});
  // Six entries of 13 bytes fill 403 to 480, each with its own value from 0x30 to 0x35, so the new
  // record shows which of them were kept.
  for (int i = 0; i < 6; ++i) r.Raw(403 + 13 * i, Bytes(13, static_cast<uint8_t>(0x30 + i)));
  r.Raw(481, Bytes(78, 0xCC))
      .Raw(559, {41, 42, 43, 44, 45, 46, 47, 48, 49, 50})
      .U8(569, 0x69)
      .Raw(570, {200, 201, 202, 203, 204, 205, 206, 207, 208, 209})
      .Raw(580, Bytes(188, 0xDD));
  return r;
}

Record NewTheme(const std::string& text) {
  Record r(576);
  r.Raw(0, {1, 2, 3, 4})
      .Str(4, text)
      .Str(25, "b")
      .Str(66, "c")
      .Str(147, "d")
      .Str(228, "e")
      .Str(309, "f")
      .Raw(390, {11, 12, 13, 14, 15, 16, 17})
      .Raw(397, {0, 93, 9, 91, 9})
      .Raw(402, {21, 22, 23, 24, 25});
  // The first four entries keep their order.
  for (int i = 0; i < 4; ++i) r.Raw(407 + 13 * i, Bytes(13, static_cast<uint8_t>(0x30 + i)));
  // The sixth old entry (0x35) follows directly at 459; the fifth (0x34) has no place in the new
  // record.
  r.Raw(407 + 52, Bytes(13, 0x35)).Raw(472, {41, 42, 43, 44, 45, 46, 47, 48, 49, 50}).U8(482, 0x69);
  // The old ten bytes 200 to 209 with a zero put in after 200 and after 207, then four fixed
  // values.
  const Bytes first = {200, 0, 201, 202, 203, 204, 205, 206, 207, 0, 208, 209, 113, 127, 30, 31};
  // This row takes only 205, 206 and 208 from the old record, at the same positions as in `first`;
  // its other bytes are fixed.
  const Bytes second = {1, 0, 9, 1, 9, 9, 205, 206, 11, 0, 208, 7, 7, 15, 31, 27};
  r.Raw(483, first).Raw(499, second).Raw(515, first).Raw(531, first);
  return r;
}

// The two long texts fill their fields exactly: 20 letters from 973 end just before 993, and 50
// from 994 just before 1044. The dates cover a valid and an invalid case each: "13/01/90" has no
// such month, and the packed value at 1048 is zero.
Record OldUser() {
  Record r(1536, 0xEE);
  r.I32(0, 4711)
      .Raw(4, Pattern(4, 1))
      .Str(8, "Alice")
      .Str(39, "Smith")
      .Str(70, "abc")
      .Str(86, "Street 1")
      .Str(117, "Town")
      .Str(143, "12345")
      .Str(153, "555-1234")
      .Str(169, "555-9876")
      .Raw(185, Pattern(5, 10))
      .Str(190, "Hello there");
  for (int i = 0; i < 10; ++i) r.Str(251 + 61 * i, "line " + std::to_string(i));
  r.Str(861, "email@host")
      .Str(892, "org")
      .Raw(913, Pattern(10, 20))
      .Str(923, "12/31/90")
      .U8(932, 0x42)
      .Str(933, "13/01/90")
      .Str(942, "computer")
      .Str(963, "ANSI")
      .Raw(968, Pattern(4, 40))
      .Str(972, Text(20, 'a'))
      .Str(993, Text(50, 'A'))
      .U32(1044, 0x4A6143C0)
      .U32(1048, 0)
      .Raw(1052, Pattern(36, 50))
      .U8(1090, 0x90)
      .U8(1091, 0x91)
      .Raw(1100, Pattern(8, 100))
      .Raw(1108, Pattern(20, 110))
      .Raw(1128, Pattern(14, 140))
      .U8(1146, 0x46)
      .Raw(1148, Pattern(5, 160));
  return r;
}

// "12/31/90" becomes the Julian day number 2448257 and the invalid date becomes 0. The packed DOS
// value 0x4A6143C0 is 2017-03-01 08:30:00, which read as UTC is 1488357000. The old text "abc"
// appears twice: as bare characters at 9, with the byte before them left zero, and with its length
// byte at 1412.
Record NewUser() {
  Record r(1536);
  r.I32(0, 4711)
      .Raw(4, Pattern(4, 1))
      .Raw(9, {'a', 'b', 'c'})
      .Str(109, "Alice")
      .Str(140, "Smith")
      .Str(171, "Street 1")
      .Str(202, "Town")
      .Str(228, "12345")
      .Str(238, "555-1234")
      .Str(254, "555-9876")
      .Raw(270, Pattern(5, 10))
      .Str(275, "Hello there");
  for (int i = 0; i < 10; ++i) r.Str(336 + 61 * i, "line " + std::to_string(i));
  r.Str(946, "email@host")
      .Str(977, "org")
      .Raw(998, Pattern(10, 20))
      .I32(1008, 2448257)
      .U8(1012, 0x42)
      .I32(1013, 0)
      .Str(1017, "computer")
      .Str(1038, "ANSI")
      .Raw(1043, Pattern(4, 40))
      .Str(1047, Text(20, 'a'))
      .Str(1093, Text(50, 'A'))
      .I32(1235, 1488357000)
      .I32(1239, kDosZeroUnixTime)
      .Raw(1243, Pattern(36, 50))
      .U8(1279, 0x90)
      .U8(1280, 0x91)
      .Raw(1281, Pattern(8, 100))
      .Raw(1289, Pattern(20, 110))
      .Raw(1388, Pattern(14, 140))
      .U8(1402, 0x46)
      .Raw(1403, Pattern(5, 160))
      .Str(1412, "abc");
  return r;
}

// 0x00210000 is the DOS form of 1980-01-01 00:00, the earliest real date it can hold. The last
// text ends on the record's final byte, 464 + 30 = 494.
Record OldFileBase() {
  Record r(495, 0xEE);
  r.U16(0, 0x1234).Str(2, Text(40, 'a')).Str(43, "Uploads").Str(104, "UPLOADS").Str(145, "c").Str(166, "d");
  for (int i = 0; i < 6; ++i) r.Str(187 + 31 * i, "item" + std::to_string(i));
  r.Str(373, "e text").U8(454, 2).Raw(455, Pattern(4, 1)).U32(459, 0x00210000).U8(463, 0x63).Str(464, Text(30, 'A'));
  return r;
}

Record NewFileBase() {
  Record r(640);
  r.U16(0, 0x1234).Str(2, Text(40, 'a')).Str(63, "Uploads").Str(124, "UPLOADS").Str(165, "c").Str(186, "d");
  // The six items end at 393, but the next text starts at 424, so the 31 bytes between them must
  // be zero.
  for (int i = 0; i < 6; ++i) r.Str(207 + 31 * i, "item" + std::to_string(i));
  r.Str(424, "e text").U8(505, 2).Raw(506, Pattern(4, 1)).I32(510, 315532800).U8(514, 0x63).Str(515, Text(30, 'A'));
  return r;
}

Record OldMsgBase() {
  Record r(640, 0xEE);
  r.Str(0, "General")
      .Str(41, "qwk")
      .Str(55, "c")
      .Str(116, "general")
      .Str(157, "msgs/")
      .U8(238, 0x38)
      .Raw(239, Pattern(3, 1))
      .Str(242, "d")
      .Str(273, "e")
      .Str(304, "f")
      .Str(335, "first")
      .Str(366, "second")
      .Raw(428, Pattern(6, 10))
      .Str(434, "i")
      .U8(485, 1)
      .U8(486, 2)
      .U16(487, 65535)
      .U8(489, 0x89)
      .U8(490, 0x90)
      .Str(491, "j")
      .Str(512, "k")
      .Str(533, "l")
      .U16(554, 0xBEEF)
      .Raw(556, Pattern(4, 20))
      .U32(560, 0)
      .Str(564, "m")
      .Raw(605, Pattern(6, 30));
  return r;
}

// "first" and "second" change places, and 0xBEEF moves from 554 to the front. The 16-bit 65535
// must widen to 65535 and not to -1. The old byte 0x38 has no counterpart here.
Record NewMsgBase() {
  Record r(768);
  r.U16(0, 0xBEEF)
      .Str(2, "General")
      .Str(63, "qwk")
      .Str(77, "c")
      .Str(138, "general")
      .Str(179, "msgs/")
      .Raw(260, Pattern(3, 1))
      .Str(263, "d")
      .Str(294, "e")
      .Str(325, "f")
      .Str(356, "second")
      .Str(387, "first")
      .Raw(449, Pattern(6, 10))
      .Str(455, "i")
      .U8(506, 1)
      .U8(507, 2)
      .U32(508, 65535)
      .U8(512, 0x89)
      .U8(513, 0x90)
      .Str(514, "j")
      .Str(535, "k")
      .Str(556, "l")
      .Raw(577, Pattern(4, 20))
      .I32(581, kDosZeroUnixTime)
      .Str(585, "m")
      .Raw(626, Pattern(6, 30));
  return r;
}

Record OldServer() {
  Record r(128, 0xEE);
  r.U8(0, 9).Str(1, "telnet").Str(21, "Telnet server").Raw(61, Pattern(5, 1)).Str(66, "abcdef").Raw(73, Pattern(21, 1));
  return r;
}

// The 21 bytes numbered 1 to 21 in the old record are regrouped, not just moved: 12, 13, 14 and 20
// now come before 9, 10 and 11.
Record NewServer(const std::string& web_root) {
  Record r(384);
  r.U8(0, 9)
      .Str(1, "telnet")
      .Str(21, "Telnet server")
      .Raw(61, Pattern(5, 1))
      .Str(66, "abcdef")
      .Raw(75, {1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 20, 9, 10, 11, 15, 16, 17, 18, 19, 21})
      .Str(96, web_root);
  return r;
}

Record OldEvent(const std::string& text_c) {
  Record r(412, 0xEE);
  r.U8(0, 1)
      .Str(1, "Nightly")
      .U8(42, 2)
      .U8(43, 3)
      .U8(44, 4)
      .Raw(45, Pattern(7, 10))
      .Str(52, "maint.sh")
      .Str(213, text_c)
      .U8(374, 0x74)
      .U8(375, 0x75)
      .Raw(376, Pattern(5, 20));
  return r;
}

// `text_c` is expected twice, at 218 and 379, and the old byte 0x74 nowhere. The record number in
// front is new, so the caller supplies it.
Record NewEvent(int32_t number, const std::string& text_c) {
  Record r(640);
  r.I32(0, number)
      .U8(4, 1)
      .Str(6, "Nightly")
      .U8(47, 2)
      .U8(48, 3)
      .U8(49, 4)
      .Raw(50, Pattern(7, 10))
      .Str(57, "maint.sh")
      .Str(218, text_c)
      .Str(379, text_c)
      .U8(540, 0x75)
      .Raw(547, Pattern(5, 20));
  return r;
}

void WriteStepFiles(const Installation& bbs) {
  bbs.WriteConfig("1.12 A37");
  // A full record, an all-zero one and a tail too short to be a record.
  bbs.Write("data/users.dat", Concat({OldUser(), Bytes(1536, 0), Bytes(100, 9)}));
  bbs.Write("data/fbases.dat", Concat({OldFileBase(), Record(495), Bytes(10, 9)}));
  bbs.Write("data/mbases.dat", Concat({OldMsgBase(), Record(640), Bytes(10, 9)}));
  // The tail is 127 bytes, one short of a whole 128-byte record.
  bbs.Write("data/servers.dat", Concat({OldServer(), OldServer(), Bytes(127, 9)}));
  // The second event has an empty `text_c`, so both the filled and the empty case are converted.
  bbs.Write("data/event.dat", Concat({OldEvent("ABC"), OldEvent(""), Bytes(6, 9)}));
}

}  // namespace corvak::test
