// The authorisation reduction: ACL entries and certificates become 5-tuples
// (issuer, subject, propagate, tag, validity), chained from the ACL down to
// the signer with tags and windows intersected along each chain; the
// result is an (acl (entry ...) ...) chain of the entries that reach the
// signer, newest first.
//
// Fails closed: the first malformed statement, crypto failure, lack of
// memory or spent budget ends the reduction with its code, and a signer
// that cannot be resolved is an error rather than "no signer".
#pragma once

#include "clib/kora2/ReductionEngine.h"

namespace OMKora2 {

// Inputs are chains as the engine's parser gives them; a chain that is a
// single list stands for that list's elements. requestedTag (a (tag ...)
// chain) and validity ((valid ...)) may be null. result receives a new
// reference to the result chain (head keyword "acl").
int Reduce(ReductionContext* context, ExprNode* acl, ExprNode* sequence, ExprNode* signer, ExprNode* requestedTag,
           ExprNode* validity, ExprNode** result);

} // namespace OMKora2
