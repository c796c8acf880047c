/*
 * Checks the stream classes against their shared contract: a growable memory stream that
 * zero-fills gaps and clamps its position when shrunk, a read-only view over caller-owned bytes,
 * and a file stream used as a copy source. Each kind of misuse is reported through its own
 * exception type.
 */
#include "util/Streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace kvr {
namespace {

TEST(TMemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Size(), 5);
  s.SetPosition(8);  // writing past the end fills with zero bytes
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.ToString(), std::string("hello\0\0\0!", 9));
  s.SetPosition(1);
  char buf[4];
  EXPECT_EQ(s.Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "ello");
  s.Seek(-1, TSeekOrigin::soEnd);
  EXPECT_EQ(s.Read(buf, 4), 1u);
  EXPECT_EQ(s.Read(buf, 4), 0u);
  // Read returns a short or zero count at the end, while ReadBuffer demands the full count and
  // throws EReadError.
  EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  // The position was 9 after the reads; shrinking to 2 pulls it back to the new end.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.ToString(), "he");
}

TEST(TBytesView, IsReadOnly) {
  const char data[] = "abc";
  TBytesView v(data, 3);
  char c;
  v.Seek(2, TSeekOrigin::soBeginning);
  v.ReadBuffer(&c, 1);
  EXPECT_EQ(c, 'c');
  EXPECT_THROW(v.Write("x", 1), EWriteError);
}

TEST(TFileStream, CreateReadCopyAndErrors) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kvr-streams-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "a.bin").string();
  {
    TFileStream f(path, TFileStream::TMode::fmCreate);
    std::string big(200000, 'x');
    f.WriteBuffer(big.data(), big.size());
  }
  TFileStream r(path, TFileStream::TMode::fmOpenRead);
  EXPECT_EQ(r.Size(), 200000);
  TMemoryStream m;
  r.SetPosition(100);
  EXPECT_EQ(m.CopyFrom(r, 1000), 1000);
  EXPECT_EQ(m.Size(), 1000);
  EXPECT_EQ(m.CopyFrom(r, 0), 200000);  // 0: the whole source from its start
  // The count-0 copy left the source at its end, so even one more byte is a read error.
  EXPECT_THROW(m.CopyFrom(r, 1), EReadError);
  EXPECT_EQ(ReadFileBytes(path).size(), 200000u);
  try {
    TFileStream missing((dir / "none").string(), TFileStream::TMode::fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    // The open error carries the file name in its message.
    EXPECT_NE(std::string(e.what()).find("none"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvr
