#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/jobs/job_outcome.h"
#include "trevask/jobs/map_download.h"
#include "trevask/jobs/map_listing.h"

// Rebuilds one IMG container from the bare subfiles of one map that a
// download left in `workFolder`: `treName` (12345678.TRE) and the other
// subfiles of its base name, each read as a map of its own and written by the
// same writer as -l, without product list, as 12345678.IMG in
// `outputFolder`. `routingTypes` names the routing subfiles (NET, NOD) that
// were fetched for the map, so a routable map keeps its routing. Prints the
// lines of a file-mode upload, after an empty line, then "File: 12345678.IMG
// has been downloaded"; messages name the subfiles as the receiver does
// (12345678.LBL), never the work folder. Raises what a file-mode upload
// raises.
//
// The image's header carries `description`, the map's name in the
// receiver's product list, so the map keeps its name wherever it goes next
// (a map set of its own, a card); without one it carries the writer's name.
//
// A file already named 12345678.IMG in `outputFolder` is kept: the map goes
// beside it as the first free 12345678-N.IMG, and the line says so ("File:
// 12345678-1.IMG has been downloaded beside 12345678.IMG, which was there
// already and is kept"). With `replaceExisting` it is replaced (whole, as
// every image is written) and the line ends ", replacing the file that was
// there".
void rebuildMap(const std::filesystem::path& workFolder, const std::string& treName,
                const std::vector<std::string>& routingTypes, const std::filesystem::path& outputFolder,
                Console& console, Clock& clock, bool replaceExisting = false, const std::string& description = {});

// Puts a file of the receiver's set that belongs to no map (a TYP file), as
// the download left it in `workFolder`, into `outputFolder` under its
// receiver name, byte for byte: "File: 0000ALPS.TYP has been downloaded". A
// file already there is kept and the copy goes beside it, or is replaced
// with `replaceExisting`, as rebuildMap does with an image. Raises
// TrevaskError, after saying why, when it cannot be written.
void keepOtherFile(const std::filesystem::path& workFolder, const std::string& name,
                   const std::filesystem::path& outputFolder, Console& console, bool replaceExisting = false);

// Rebuilds every map of `maps` that came whole, in order, and names each one
// that did not: "12345678.IMG not rebuilt: the receiver refused
// 12345678.LBL", or after a map rebuilt without its routing "12345678.IMG has
// no routing: ...". A map whose rebuild fails is named too and the others go
// on. Then keeps each file of `others` that came whole (keepOtherFile), and
// names each one that did not: "0000ALPS.TYP not kept: ...". Incomplete,
// after a closing line that counts them, when any map was not rebuilt or lost
// its routing, or any other file was not kept; Done otherwise.
DownloadOutcome rebuildMaps(const std::vector<MapDownload::MapFiles>& maps, const std::filesystem::path& workFolder,
                            const std::filesystem::path& outputFolder, Console& console, Clock& clock,
                            bool replaceExisting = false, const std::vector<ProductListMap>& products = {},
                            const std::vector<MapDownload::OtherFile>& others = {});

// The whole -g job after the identification, for both uploaders: the
// subfiles fetched into a work folder of its own inside `outputFolder`, then
// one IMG file rebuilt there from each map that came whole, and the set's
// other files kept beside them (rebuildMaps);
// the work folder goes when the job ends, however it ends.
DownloadOutcome downloadAndRebuild(ReceiverLink& link, int32_t speed, const std::filesystem::path& outputFolder,
                                   bool replaceExisting);
