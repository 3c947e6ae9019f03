// servers.dat: 128-byte server records, to 384 bytes, each with the
// installation's web root.

#include <string>

#include "commit/config_prefix.h"
#include "convert/conversions.h"
#include "convert/record_conversion.h"
#include "records/server_records.h"

namespace corvak {

namespace {

// Copies server records into the larger layout and adds one field that no old record has, the web
// root, built from the global ConfigPrefix. ConfigPrefix must therefore hold the installation's
// values before UpgradeServers runs ConvertRecordFile with FillServer. The record number is
// ignored.
void FillServer(const TServerRecordOld& old, TServerRecordNew& out, int32_t) {
  out.ByteA = old.ByteA;
  out.TextA.Assign(old.TextA);
  out.TextB.Assign(old.TextB);
  out.ByteBlockA = old.ByteBlockA;
  out.TextC.Assign(old.TextC);
  out.ByteB = old.ByteB;
  out.ByteC = old.ByteC;
  out.ByteD = old.ByteD;
  out.ByteE = old.ByteE;
  out.ByteF = old.ByteF;
  out.ByteG = old.ByteG;
  out.ByteH = old.ByteH;
  out.ByteI = old.ByteI;
  out.ByteM = old.ByteM;
  out.ByteN = old.ByteN;
  out.ByteO = old.ByteO;
  out.ByteU = old.ByteU;
  out.ByteJ = old.ByteJ;
  out.ByteK = old.ByteK;
  out.ByteL = old.ByteL;
  out.ByteP = old.ByteP;
  out.ByteQ = old.ByteQ;
  out.ByteR = old.ByteR;
  out.ByteS = old.ByteS;
  out.ByteT = old.ByteT;
  out.ByteV = old.ByteV;
  // No separator is put before "webroot", so BasePath has to end in a slash: "/srv/corvak/" gives
  // "/srv/corvak/webroot/", but "/srv/corvak" would give "/srv/corvakwebroot/". The view is made a
  // std::string first so that the literals can be appended. Each record gets the same value.
  out.WebRoot.Assign(std::string(ConfigPrefix.BasePath.View()) + "webroot" + "/");
}

const ConversionTexts kTexts = {
    .Label = "Updating Server records to 1.12 : ",
    .MissingText = "File not found",
    .OpenFailedText = "UNABLE TO OPEN DATA FILE",
    .CreateFailedText = "UNABLE TO CREATE SERVERS.NEW",
    .DoneWord = "Success",
};

}  // namespace

const Conversion UpgradeServers{kTexts.Label,
                                [](Step& step, const ConversionFiles& files) {
                                  return ConvertRecordFile<TServerRecordOld, TServerRecordNew>(kTexts, files, step,
                                                                                               FillServer);
                                },
                                OneDataFile("servers.dat")};

}  // namespace corvak
