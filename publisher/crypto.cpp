/*
 * Does the publisher's cryptography with OpenSSL's libcrypto: P-256 keys, signing, verifying and
 * SHA-256. Public keys and signatures cross its interface as raw arrays, X then Y and r then s,
 * while libcrypto works with encoded points and DER, so much of the code converts between the two.
 * Failures in making, reading or using a private key carry libcrypto's reason or a fixed one; the
 * verification path answers plain false.
 */
#include "crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <algorithm>

namespace publisher {
namespace {

// One deleter serves all these types, with the overload picked by the pointer, so Owned needs only
// the type.
struct ContextDeleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
  void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
template <typename T>
using Owned = std::unique_ptr<T, ContextDeleter>;

// libcrypto's own reason for its last failure.
std::string libcryptoReason() {
  // Takes the earliest queued error and drops the rest, so an old entry is not reported for a
  // later failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "libcrypto failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::unexpected<Failure> libcryptoFailure(std::string op, std::string path = {}) {
  return fixedFailure(std::move(op), std::move(path), libcryptoReason());
}

// The public key from its raw X‖Y: nothing when it is not a point of P-256.
Key publicKeyFrom(const update_store::PublicKey& raw) {
  unsigned char encoded[65];
  encoded[0] = 0x04;  // an uncompressed point
  std::copy(raw.begin(), raw.end(), encoded + 1);
  Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  // The coordinates alone do not tell the curve, so the group is named; prime256v1 is libcrypto's
  // name for P-256.
  if (!builder ||
      !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1",
                                       0) ||
      !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded,
                                        sizeof encoded)) {
    return {};
  }
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
  Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    ERR_clear_error();
    return {};
  }
  Key owned(key);
  Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // Checks the key itself, including that the point lies on the curve, whatever the import
  // accepted.
  if (!check || EVP_PKEY_public_check(check.get()) <= 0) {
    ERR_clear_error();
    return {};
  }
  return owned;
}

bool verifySignature(const update_store::PublicKey& raw, std::string_view bytes,
                     const update_store::SignatureBytes& signature) {
  const Key key = publicKeyFrom(raw);
  if (!key) return false;
  Owned<ECDSA_SIG> ecdsa(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  if (!ecdsa || !r || !s || !ECDSA_SIG_set0(ecdsa.get(), r, s)) {
    // ECDSA_SIG_set0 takes over r and s only when it succeeds, so they are freed by hand here and
    // not later; BN_free accepts null.
    BN_free(r);
    BN_free(s);
    ERR_clear_error();
    return false;
  }
  // EVP_DigestVerify expects DER, so the raw pair is encoded; the null pointer makes i2d allocate
  // the buffer, freed after the check.
  unsigned char* der = nullptr;
  const int der_size = i2d_ECDSA_SIG(ecdsa.get(), &der);
  if (der_size <= 0) {
    ERR_clear_error();
    return false;
  }
  Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
  // Only 1 from EVP_DigestVerify is a match; 0 is a mismatch and a negative value an error.
  const bool verified =
      context &&
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) > 0 &&
      EVP_DigestVerify(context.get(), der, static_cast<size_t>(der_size),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  OPENSSL_free(der);
  ERR_clear_error();
  return verified;
}

}  // namespace

void KeyDeleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

Result<Key> generateKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) return libcryptoFailure("keygen");
  return Key(key);
}

// No cipher is given, so the PEM is unencrypted, as readPrivateKeyPem needs: it supplies no
// passphrase.
Result<std::string> privateKeyPem(const Key& key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      !PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
    return libcryptoFailure("keygen");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  return std::string(data, static_cast<size_t>(size));
}

Result<Key> readPrivateKeyPem(std::string_view pem, const std::string& path) {
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // A key under a passphrase is refused rather than asked about on the terminal.
  const auto no_passphrase = [](char*, int, int, void*) { return 0; };
  EVP_PKEY* key =
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr) : nullptr;
  if (!key) return libcryptoFailure("read key", path);
  Key owned(key);
  if (!EVP_PKEY_is_a(key, "EC") || EVP_PKEY_get_bits(key) != 256) {
    return fixedFailure("read key", path, "not a P-256 key");
  }
  // A size of 256 bits does not settle the curve, since others share it, so the group name is
  // compared too.
  char group[32] = {};
  size_t group_length = 0;
  if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                      &group_length) ||
      std::string_view(group, group_length) != "prime256v1") {
    ERR_clear_error();
    return fixedFailure("read key", path, "not a P-256 key");
  }
  return owned;
}

// When the export fails or comes in another form the array stays zeroed, as there is no error
// result.
update_store::PublicKey publicKeyOf(const Key& key) {
  unsigned char encoded[65] = {};
  size_t length = 0;
  update_store::PublicKey raw{};
  // The point in its uncompressed form, 0x04 ‖ X ‖ Y.
  EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                 "uncompressed");
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded,
                                      &length) &&
      length == sizeof encoded && encoded[0] == 0x04) {
    std::copy(encoded + 1, encoded + 65, raw.begin());
  }
  ERR_clear_error();
  return raw;
}

bool isValidPublicKey(const update_store::PublicKey& key) { return publicKeyFrom(key) != nullptr; }

// Signs in two steps: a call without a buffer gives the largest DER size, the second signs and
// sets the actual one. The DER length varies with the values, so the result is unpacked into r and
// s at fixed places.
Result<update_store::SignatureBytes> sign(const Key& key, std::string_view bytes) {
  Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
  size_t der_size = 0;
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) <= 0 ||
      EVP_DigestSign(context.get(), nullptr, &der_size,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) <= 0) {
    return libcryptoFailure("sign");
  }
  std::string der(der_size, '\0');
  auto* der_bytes = reinterpret_cast<unsigned char*>(der.data());
  if (EVP_DigestSign(context.get(), der_bytes, &der_size,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) <= 0) {
    return libcryptoFailure("sign");
  }
  const unsigned char* cursor = der_bytes;
  Owned<ECDSA_SIG> ecdsa(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_size)));
  if (!ecdsa) return libcryptoFailure("sign");
  update_store::SignatureBytes raw{};
  // Pads on the left: an r of 31 bytes gets one leading zero byte, so s starts at offset 32
  // whatever the values.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(ecdsa.get()), raw.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(ecdsa.get()), raw.data() + 32, 32) != 32) {
    return libcryptoFailure("sign");
  }
  return raw;
}

update_store::Sha256 sha256(std::string_view bytes) {
  update_store::Sha256 digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

void DigestDeleter::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
}

// Pieces added in order give the digest of their concatenation, while size_ counts their bytes.
void Sha256Stream::add(std::string_view bytes) {
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
  size_ += bytes.size();
}

// Ends the stream: nothing may be added afterwards, since the context is not initialised again.
update_store::Sha256 Sha256Stream::finish() {
  update_store::Sha256 digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
  return digest;
}

const update_store::Crypto& libcrypto() {
  // Built on the first call and shared by later ones; neither function keeps state of its own
  // between calls.
  static const update_store::Crypto crypto{sha256, verifySignature};
  return crypto;
}

}  // namespace publisher
