// The two dynamic-sign readers over the logic databases.
#pragma once

#include "storage/logic_data_mgt.h"
#include "zqbw/izqbw_sign_db_reader.h"

// Each begins its transaction on the base database at once; a failed begin is logged and the reader
// is still returned (its reads then run outside a transaction). NULL without databases.
IZQBWSignDbReader* CreateWhiteSignDbReader(ZQBWLogicDataMgt* databases);
IZQBWSignDbReader* CreateZQSWhiteSignDbReader(ZQBWLogicDataMgt* databases);
