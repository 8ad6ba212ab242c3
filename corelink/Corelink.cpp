/*
 * Default bodies for devices and servers: an operation that a derived class does not override
 * reports its failure through the error argument and does nothing else. The delegates are dropped
 * without being called, so a caller of a delegate form learns of this failure only from the error
 * value.
 */
#include "Corelink.h"

Corelink::~Corelink() = default;

void Corelink::notSupported(ErrorCode& error) {
    error.assign(CorelinkErrorCode::NotSupported);
    error.setMessage({});
}

void Corelink::connect(CompletionDelegate, ErrorCode& error) { notSupported(error); }
void Corelink::connect(long, ErrorCode& error) { notSupported(error); }
void Corelink::read(void*, unsigned long, ReadDelegate, ErrorCode& error) { notSupported(error); }
unsigned long Corelink::read(void*, unsigned long, long, ErrorCode& error) {
    notSupported(error);
    // A count of 0 alone does not mean failure, as a query for waiting bytes can give it too; the
    // error tells them apart.
    return 0;
}
void Corelink::write(void const*, unsigned long, CompletionDelegate, ErrorCode& error) { notSupported(error); }
unsigned long Corelink::write(void const*, unsigned long, long, ErrorCode& error) {
    notSupported(error);
    return 0;
}
void Corelink::disconnect(CompletionDelegate, ErrorCode& error) { notSupported(error); }
void Corelink::disconnect(long, ErrorCode& error) { notSupported(error); }

iServer::~iServer() = default;

void iServer::Listen(ErrorCode& error) { ErrorCodeConstruct(error, ErrorCode::NotImplemented); }
Corelink* iServer::Accept(long, ErrorCode& error) {
    ErrorCodeConstruct(error, ErrorCode::NotImplemented);
    return nullptr;
}
void iServer::Accept(AcceptDelegate, ErrorCode& error) { ErrorCodeConstruct(error, ErrorCode::NotImplemented); }
