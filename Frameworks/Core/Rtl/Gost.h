// GOST 28147-89: the 64-bit block cipher of the enciphered device transports
// and of the settings template and EEPROM container files. Electronic codebook
// and 64-bit cipher feedback (with a partial last block), in place. The key and
// the substitution box are the caller's; an object keeps only the expanded key
// schedules and substitution tables, and is immutable once built, so any
// number of threads may use it at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Ivra {

// Eight rows of sixteen 4-bit entries; row 0 substitutes the lowest nibble of
// the word, row 7 the highest.
using TIvcGostSubstitutionBox = std::array<std::array<std::uint8_t, 16>, 8>;

// The box every caller of this system passes: row k is the first row of the
// DES S-box S(8 - k) of FIPS 46-3 (S8 for the lowest nibble up to S1).
extern const TIvcGostSubstitutionBox kIvcGostDesSubstitutionBox;

class TIvcGost {
public:
  // Key: 32 bytes read as eight little-endian words K0..K7.
  TIvcGost(std::span<const std::uint8_t, 32> key, const TIvcGostSubstitutionBox& box) noexcept;

  // Every 8-byte block in place; the length must be a multiple of 8 (asserted).
  void EncryptEcb(void* data, std::size_t length) const;
  void DecryptEcb(void* data, std::size_t length) const;

  // Any length, in place. The IV's low word is N1 and its high word N2 of the
  // first register (its little-endian bytes are the first register's bytes).
  void EncryptCfb(void* data, std::size_t length, std::uint64_t iv) const noexcept;
  void DecryptCfb(void* data, std::size_t length, std::uint64_t iv) const noexcept;

private:
  using Schedule = std::array<std::uint32_t, 32>;

  std::uint64_t transform(std::uint64_t block, const Schedule& schedule) const noexcept;
  // The N blocks in place, at once.
  template <int N>
  void transformEach(std::uint64_t* blocks, const Schedule& schedule) const noexcept;
  void ecb(std::uint8_t* data, std::size_t length, const Schedule& schedule) const;
  std::uint32_t round(std::uint32_t x) const noexcept;

  Schedule encryptSchedule_;  // K0..K7 three times, then K7..K0
  Schedule decryptSchedule_;  // K0..K7, then K7..K0 three times
  // Table i maps byte i of the word through rows 2i and 2i+1, already placed
  // and rotated left by 11, so a round is four look-ups and three XORs.
  std::array<std::array<std::uint32_t, 256>, 4> tables_;
};

} // namespace Ivra
