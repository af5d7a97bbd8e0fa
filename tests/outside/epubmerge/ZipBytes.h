#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A small ZIP archive's bytes with the places of its records, for tests that
// damage one field or one byte of it. Archives without Zip64 only.
class ZipBytes {
  public:
    struct Record {
        std::string name;
        std::size_t central = 0;  // the central directory entry
        std::size_t local = 0;    // the local header
        std::size_t data = 0;     // the first byte of the stored data
        std::uint32_t compressedSize = 0;
    };

    explicit ZipBytes(std::string bytes);
    static ZipBytes Load(const std::string& path);
    void Save(const std::string& path) const;

    const Record& Entry(const std::string& name) const;
    const std::vector<Record>& Entries() const { return entries_; }
    std::size_t CentralDirectory() const { return directory_; }
    std::uint16_t Get16(std::size_t at) const;
    std::uint32_t Get32(std::size_t at) const;
    void Put16(std::size_t at, std::uint16_t value);
    void Put32(std::size_t at, std::uint32_t value);
    std::string& Bytes() { return bytes_; }
    // Gives an entry another name of the same length, in its local header and
    // its directory entry: names no ZIP library would write (control
    // characters).
    void Rename(const std::string& from, const std::string& to);

  private:
    std::string bytes_;
    std::vector<Record> entries_;
    std::size_t directory_ = 0;
};
