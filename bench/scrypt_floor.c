/* The floor for `sign`: one process that derives a key with scrypt N=4096 r=8 p=6 through OpenSSL
   and exits, as the key store's own key files ask. Built and timed by bench/startup_bench.sh. */
#include <openssl/evp.h>
#include <stdio.h>

int main(void) {
  static const unsigned char salt[32] = {1};
  unsigned char key[32];
  if (EVP_PBE_scrypt("pw", 2, salt, sizeof salt, 4096, 8, 6, 512ull << 20, key, sizeof key) != 1) return 1;
  printf("%02x\n", key[0]);
  return 0;
}
