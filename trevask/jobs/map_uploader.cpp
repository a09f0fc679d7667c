#include "trevask/jobs/map_uploader.h"

#include "trevask/jobs/erase_job.h"
#include "trevask/jobs/image_file_destination.h"
#include "trevask/jobs/receiver_upload.h"

MapUploader::MapUploader(UploaderContext context, UploaderSettings settings)
    : context_(context), settings_(std::move(settings)),
      link_(transportsFor(context), context.console, context.clock),
      transfer_(context.console, context.clock, settings_, runState_)
{
    link_.setVerbose(settings_.verbose);
    context_.console.line("");
}

TransportOpener& MapUploader::transportsFor(const UploaderContext& context)
{
    if (context.transportOpener != nullptr)
        return *context.transportOpener;
    serialTransports_ = std::make_unique<SerialTransportOpener>(
        context.portOpener ? *context.portOpener : systemSerialDevices(), context.console, context.clock);
    return *serialTransports_;
}

UploadOutcome MapUploader::uploadMapSet(const std::string& mapSetName, int32_t speed)
{
    // The destination is chosen here: an image file opens no link at all.
    if (settings_.outputMode == OutputMode::File) {
        ImageFileDestination file(context_.console, settings_.outputFileName);
        return transfer_.uploadMapSet(mapSetName, file);
    }
    ReceiverUpload receiver(link_, speed);
    const UploadOutcome outcome = transfer_.uploadMapSet(mapSetName, receiver);
    // An upload that failed after the switch (the erase, the burn) leaves
    // the receiver at the transfer's speed unless asked back.
    if (outcome != UploadOutcome::Done)
        link_.returnToStartSpeed();
    return outcome;
}

EraseOutcome MapUploader::eraseReceiver()
{
    return EraseJob(link_).run();
}
