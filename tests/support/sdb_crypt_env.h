/* A crypto environment on the C library, for programs that use the crypto
 * subsystem without registering a whole host table (fuzz targets, benchmarks).
 * Bounded copies that break their limits abort. */
#ifndef SDB_CRYPT_ENV_H
#define SDB_CRYPT_ENV_H

/* Installs it once; aborts when installation fails. */
void SdbInstallCryptEnv();

#endif
