#include "dicom/DicomDataSet.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scu.h>

#include <memory>

namespace b2d {

namespace {

// Success and the warnings that still mean the object was stored: coerced (B000), elements
// discarded (B006) and data set not matching the SOP class (B007).
bool storedStatus(Uint16 status)
{
    return status == 0x0000 || status == 0xB000 || status == 0xB006 || status == 0xB007;
}

QString hexStatus(Uint16 status)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(status, 4, 16, QLatin1Char('0')).toUpper();
}

// Refuses, before any network work, a port or AE title no association can be made with.
void requireUsableParties(const QString& peer, const QString& localAe, const QString& remoteAe, int32_t port)
{
    if (port <= 0 || port > 65535)
        throw DicomError(QStringLiteral("C-STORE to %1: the port is not between 1 and 65535").arg(peer));
    if (localAe.trimmed().isEmpty() || localAe.size() > 16 || remoteAe.trimmed().isEmpty() || remoteAe.size() > 16)
        throw DicomError(QStringLiteral("C-STORE to %1: the AE titles must be 1 to 16 characters (calling \"%2\", called \"%3\")")
                             .arg(peer, localAe, remoteAe));
}

// The SOP class the object is offered as; an object without its class or instance UID cannot be sent.
OFString requireSopClass(DcmDataset& dataset, const QString& peer)
{
    OFString sopClass;
    OFString sopInstance;
    dataset.findAndGetOFString(DCM_SOPClassUID, sopClass);
    dataset.findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
    if (sopClass.empty() || sopInstance.empty())
        throw DicomError(QStringLiteral("C-STORE to %1: the object has no SOP Class UID (0008,0016) or SOP Instance UID (0008,0018)").arg(peer));
    return sopClass;
}

// Names both parties, sets the time-outs and proposes the object's presentation contexts: the
// requested syntax in a context of its own, so the server cannot prefer a fallback within the
// same context; the little-endian syntaxes in a second one.
void setUpAssociation(DcmSCU& scu, const QString& localAe, const QString& remoteAe, const QString& host, int32_t port,
                      const StoreTimeouts& timeouts, const OFString& sopClass, E_TransferSyntax requested)
{
    OFList<OFString> preferred;
    preferred.push_back(DcmXfer(requested).getXferID());
    OFList<OFString> fallbacks;
    if (requested != EXS_LittleEndianExplicit)
        fallbacks.push_back(UID_LittleEndianExplicitTransferSyntax);
    fallbacks.push_back(UID_LittleEndianImplicitTransferSyntax);

    scu.setAETitle(localAe.toStdString().c_str());
    scu.setPeerAETitle(remoteAe.toStdString().c_str());
    scu.setPeerHostName(host.toStdString().c_str());
    scu.setPeerPort(Uint16(port));
    scu.setConnectionTimeout(timeouts.connect);
    scu.setACSETimeout(Uint32(timeouts.association));
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setDIMSETimeout(Uint32(timeouts.dimse));
    scu.setProgressNotificationMode(OFFalse);
    scu.addPresentationContext(sopClass, preferred);
    scu.addPresentationContext(sopClass, fallbacks);
}

// Opens the network and negotiates the association with the server.
void associate(DcmSCU& scu, const QString& peer)
{
    OFCondition condition = scu.initNetwork();
    if (condition.bad())
        throwCondition(QStringLiteral("C-STORE to %1: network set-up failed").arg(peer), condition);
    condition = scu.negotiateAssociation();
    if (condition.bad())
        throwCondition(QStringLiteral("C-STORE to %1: association failed").arg(peer), condition, StoreFault::Unreachable);
}

// A presentation context the server accepted, and the transfer syntax it carries.
struct AcceptedContext {
    T_ASC_PresentationContextID id = 0;
    E_TransferSyntax syntax = EXS_Unknown;
};

// The context the server accepted for the object: the requested syntax's first, else a
// little-endian one. Without one the association is aborted.
AcceptedContext acceptedContext(DcmSCU& scu, const OFString& sopClass, E_TransferSyntax requested, const QString& peer)
{
    T_ASC_PresentationContextID presId = scu.findPresentationContextID(sopClass, DcmXfer(requested).getXferID());
    E_TransferSyntax network = requested;
    if (presId == 0) {
        for (const OFString& uid : {OFString(UID_LittleEndianExplicitTransferSyntax), OFString(UID_LittleEndianImplicitTransferSyntax)}) {
            presId = scu.findPresentationContextID(sopClass, uid);
            if (presId != 0) {
                network = DcmXfer(uid.c_str()).getXfer();
                break;
            }
        }
    }
    if (presId == 0) {
        scu.abortAssociation();
        throw DicomError(QStringLiteral("C-STORE to %1: the server accepted no presentation context for SOP class %2")
                             .arg(peer, QString::fromLatin1(sopClass.c_str())));
    }
    return {presId, network};
}

// For an encapsulated network syntax, a copy of the data set with its pixel data encoded, so
// that the data set stays as it was filled; otherwise none.
std::unique_ptr<DcmDataset> encodedCopy(DcmSCU& scu, const DcmDataset& dataset, E_TransferSyntax network, int32_t code,
                                        const QString& peer)
{
    if (!DcmXfer(network).isEncapsulated())
        return {};
    auto encoded = std::make_unique<DcmDataset>(dataset);
    const OFCondition chosen = encodePixelData(*encoded, network);
    if (chosen.bad()) {
        scu.abortAssociation();
        throw DicomError(QStringLiteral("C-STORE to %1: the pixel data cannot be encoded as %2 (%3)")
                             .arg(peer, transferSyntaxName(code), QString::fromLocal8Bit(chosen.text())));
    }
    return encoded;
}

// Sends the object and ends the association; a refusing status is an error.
void sendAndRelease(DcmSCU& scu, T_ASC_PresentationContextID presId, DcmDataset& toSend, const QString& peer)
{
    Uint16 status = 0;
    OFCondition condition;
    {
        CharacterSetEncoding encoding(toSend);
        condition = scu.sendSTORERequest(presId, OFFilename(), &toSend, status);
    }
    if (condition.bad()) {
        scu.abortAssociation();
        throwCondition(QStringLiteral("C-STORE to %1 failed").arg(peer), condition, StoreFault::Unreachable);
    }
    if (!storedStatus(status)) {
        scu.releaseAssociation();
        throw DicomError(QStringLiteral("C-STORE to %1 was refused with status %2 (%3)")
                             .arg(peer, hexStatus(status), QString::fromLatin1(DU_cstoreStatusString(status))));
    }
    // The object is stored once the response is in; a failing release changes nothing.
    scu.releaseAssociation();
}

} // namespace

void DcmtkDataSet::CStore(const QString& localAe, const QString& remoteAe, const QString& host, int32_t port,
                             int32_t transferSyntax)
{
    const int32_t code = effectiveCode(transferSyntax);
    const E_TransferSyntax requested = xferForCode(code);
    const QString peer = QStringLiteral("%1 at %2:%3").arg(remoteAe, host).arg(port);
    requireUsableParties(peer, localAe, remoteAe, port);
    DcmDataset* dataset = m_file.getDataset();
    const OFString sopClass = requireSopClass(*dataset, peer);

    DcmSCU scu;
    setUpAssociation(scu, localAe, remoteAe, host, port, m_timeouts, sopClass, requested);
    associate(scu, peer);
    const AcceptedContext context = acceptedContext(scu, sopClass, requested, peer);
    const std::unique_ptr<DcmDataset> encoded = encodedCopy(scu, *dataset, context.syntax, code, peer);
    sendAndRelease(scu, context.id, encoded ? *encoded : *dataset, peer);
}

} // namespace b2d
