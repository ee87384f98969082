// The record of the server layout's data directory.
#include "hostenroll/config/qvconf_record.h"
#include "hostenroll/serverlayout/server_paths.h"

// A filled cache answers here too, whichever path filled it.
int QVReadServerConfigRecord(int verbose, QVConfigRecord* record, int* error_number) {
    return QVReadConfigRecord(QVServerConfigPath(), verbose, record, error_number);
}

// The version stamps go into a copy, so the caller's record keeps its own.
int QVWriteServerConfigRecord(QVConfigRecord record, int* error_number) {
    return QVWriteConfigRecord(QVServerConfigPath(), record, error_number);
}
