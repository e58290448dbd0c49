/*
 * Keeps a certificate authority and a server certificate in one folder and hands back their paths.
 * ensure_tls makes the folder, loads or makes the authority, then does the same for the server
 * certificate, which needs the authority's key both to be checked and to be signed. Beneath these
 * steps make_material builds a key with its certificate, while store and load move such pairs to
 * and from PEM files. Failures travel up as text in tl::expected, and OpenSSL's error queue is
 * emptied on failure so that no stale error turns up in a later message.
 */
#include "service/program/tls.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <ctime>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "service/program/files.hpp"

namespace duskreel_service {
namespace {

namespace fs = std::filesystem;

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

constexpr int kAuthorityDays = 3650;
constexpr int kServerDays = 730;
// 60 days in seconds (5,184,000): with 730 days of life, a server certificate is replaced by the
// first call after about day 670.
constexpr long kRenewWithinSeconds = 60L * 24 * 3600;
// 65,536 bytes, which also keeps the text's size within the int that BIO_new_mem_buf takes in
// read_pem.
constexpr std::size_t kPemLimit = 64 * 1024;
constexpr mode_t kKeyMode = 0600;
constexpr mode_t kCertMode = 0644;

// The two belong together: the certificate carries the public half of `key`. Holding unique_ptrs,
// a Material can be moved but not copied.
struct Material {
  Key key;
  Cert cert;
};

// Takes the oldest error in the thread's queue and drops the rest, so call it right after the
// failing step. Texts over 255 characters are cut.
tl::unexpected<std::string> openssl_failure(std::string_view what) {
  std::array<char, 256> text{};
  ERR_error_string_n(ERR_get_error(), text.data(), text.size());
  ERR_clear_error();
  return tl::unexpected(fmt::format("cannot {}: {}", what, text.data()));
}

using Extensions = std::initializer_list<std::pair<int, const char*>>;

// pathlen:0 lets the authority sign server certificates but no further authority beneath it.
const Extensions authority_extensions{
    {NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
    {NID_key_usage, "critical,keyCertSign,cRLSign"},
    {NID_subject_key_identifier, "hash"},
    // Should the key ever leak, it can vouch for this computer's loopback names only.
    {NID_name_constraints, "critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost"},
};

// Clients match the address against the subject alternative names, so a new listening address must
// be added here and also be permitted by the authority's name constraints.
const Extensions server_extensions{
    {NID_basic_constraints, "critical,CA:FALSE"},
    {NID_key_usage, "critical,digitalSignature"},
    {NID_ext_key_usage, "serverAuth"},
    {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
    {NID_subject_key_identifier, "hash"},
    {NID_authority_key_identifier, "keyid:always"},
};

// At most 127 bits, so the number is never negative and fits the 16 bytes of its encoding without
// a sign byte.
bool random_serial(X509* cert) {
  Bignum serial(BN_new());
  return serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

// "hash" is computed from the subject's public key and "keyid:always" is read from the issuer's
// certificate, so the key must be set on `cert` before this runs.
bool add_extensions(X509* cert, X509* issuer, const Extensions& extensions) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    Extension extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(cert, extension.get(), -1) != 1) return false;
  }
  return true;
}

// A certificate for `key` named `name`, signed by `issuer` (itself when there is none).
tl::expected<Cert, std::string> make_certificate(EVP_PKEY* key, const char* name, int days,
                                                 const Extensions& extensions, const Material* issuer) {
  Cert cert(X509_new());
  X509* signer = issuer ? issuer->cert.get() : cert.get();
  EVP_PKEY* signing_key = issuer ? issuer->key.get() : key;
  // The && chain stops at the first failure, which also keeps a null `cert` from being used.
  // Version 2 means X.509 v3, needed for extensions. Validity starts an hour back, so a clock
  // slightly behind still accepts the certificate. Signing comes last because it covers all the
  // fields before it; X509_sign returns the signature's size, hence > 0.
  const bool made =
      cert && X509_set_version(cert.get(), 2) == 1 && random_serial(cert.get()) &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) != nullptr &&
      X509_set_pubkey(cert.get(), key) == 1 &&
      X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(name), -1, -1, 0) == 1 &&
      X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1 &&
      add_extensions(cert.get(), signer, extensions) && X509_sign(cert.get(), signing_key, EVP_sha256()) > 0;
  if (!made) return openssl_failure(fmt::format("make the certificate \"{}\"", name));
  return cert;
}

tl::expected<Material, std::string> make_material(const char* name, int days, const Extensions& extensions,
                                                  const Material* issuer) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return openssl_failure("make a key");
  auto cert = make_certificate(key.get(), name, days, extensions, issuer);
  if (!cert) return tl::unexpected(cert.error());
  return Material{std::move(key), std::move(*cert)};
}

template <typename Write>
tl::expected<std::string, std::string> pem_of(Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return openssl_failure("write PEM");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied out before `bio` is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Keys first, the certificate last: a reader that sees the certificate sees its key.
tl::expected<void, std::string> store(const Material& material, const fs::path& key_file, const fs::path& cert_file) {
  // No cipher is given, so the PEM holds the key in clear and kKeyMode has to stay owner-only.
  // Both texts are built before the first write: a failure here leaves the files as they were.
  auto key = pem_of([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, material.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  auto cert = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, material.cert.get()); });
  if (!key) return tl::unexpected(key.error());
  if (!cert) return tl::unexpected(cert.error());
  if (auto written = write_file_atomically(key_file, *key, kKeyMode); !written) return written;
  return write_file_atomically(cert_file, *cert, kCertMode);
}

template <typename T, typename Read>
tl::expected<T, std::string> read_pem(const fs::path& file, Read read) {
  auto text = read_small_file(file, kPemLimit);
  if (!text) return tl::unexpected(text.error());
  Bio bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  T value(bio ? read(bio.get()) : nullptr);
  if (!value) {
    ERR_clear_error();
    return tl::unexpected(fmt::format("{} is damaged (remove it to have it made again)", file.string()));
  }
  return value;
}

tl::expected<Material, std::string> load(const fs::path& key_file, const fs::path& cert_file) {
  auto key = read_pem<Key>(key_file, [](BIO* b) { return PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr); });
  if (!key) return tl::unexpected(key.error());
  auto cert = read_pem<Cert>(cert_file, [](BIO* b) { return PEM_read_bio_X509(b, nullptr, nullptr, nullptr); });
  if (!cert) return tl::unexpected(cert.error());
  // Each file can be readable and the pair still not match, for example when a store replaced the
  // key but failed on the certificate.
  if (X509_check_private_key(cert->get(), key->get()) != 1) {
    ERR_clear_error();
    return tl::unexpected(fmt::format("{} does not belong to {}", key_file.string(), cert_file.string()));
  }
  return Material{std::move(*key), std::move(*cert)};
}

// A path that cannot be examined counts as missing. One file without the other counts as no pair,
// and the callers then make both anew.
bool both_exist(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::exists(a, ec) && fs::exists(b, ec);
}

// A server certificate is kept while the authority signed it and it has weeks left.
bool still_good(const Material& server, const Material& authority) {
  std::time_t soon = std::time(nullptr) + kRenewWithinSeconds;
  const bool signed_by = X509_verify(server.cert.get(), authority.key.get()) == 1;
  // X509_cmp_time gives 0 for a time it cannot read, so such a certificate counts as ending soon.
  const bool lasting = X509_cmp_time(X509_get0_notAfter(server.cert.get()), &soon) > 0;
  ERR_clear_error();
  return signed_by && lasting;
}

tl::expected<Material, std::string> authority_in(const fs::path& folder) {
  const auto key = folder / "ca.key";
  const auto cert = folder / "ca.pem";
  // A damaged or mismatched authority is reported, not replaced: a new one would not be trusted by
  // an application still holding the old ca.pem.
  if (both_exist(key, cert)) return load(key, cert);
  auto made = make_material("Duskreel service authority (this computer only)", kAuthorityDays,
                            authority_extensions, nullptr);
  if (!made) return made;
  if (auto stored = store(*made, key, cert); !stored) return tl::unexpected(stored.error());
  return made;
}

tl::expected<void, std::string> server_in(const fs::path& folder, const Material& authority) {
  const auto key = folder / "server.key";
  const auto cert = folder / "server.pem";
  if (both_exist(key, cert)) {
    auto kept = load(key, cert);
    // Unlike the authority, a server pair that fails to load is simply made again, since the same
    // ca.pem vouches for the new one. A freshly made authority also ends up here with an old pair,
    // whose signature no longer verifies.
    if (kept && still_good(*kept, authority)) return {};
  }
  auto made = make_material("Duskreel service", kServerDays, server_extensions, &authority);
  if (!made) return tl::unexpected(made.error());
  return store(*made, key, cert);
}

}  // namespace

tl::expected<TlsFiles, std::string> ensure_tls(const fs::path& folder) {
  if (auto made = make_private_folder(folder); !made) return tl::unexpected(made.error());
  auto authority = authority_in(folder);
  if (!authority) return tl::unexpected(authority.error());
  if (auto server = server_in(folder, *authority); !server) return tl::unexpected(server.error());
  // Absolute paths stay right if the process later changes its working directory.
  const auto absolute = fs::absolute(folder).lexically_normal();
  return TlsFiles{absolute / "ca.pem", absolute / "server.pem", absolute / "server.key"};
}

}  // namespace duskreel_service
