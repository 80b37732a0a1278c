/* A crypto environment on the C library for the fuzz targets. */
#ifndef SDB_CRYPT_ENV_H
#define SDB_CRYPT_ENV_H

/* Installs it once; aborts when installation fails. */
void SdbFuzzInstallCryptEnv();

#endif
