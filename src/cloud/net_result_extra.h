// Building, copying and reading the ticket and virus-name block of a cloud result.
#pragma once

#include <string_view>

#include "zqbw/net_detect.h"

// A block from a cloud answer: header, ticket, virus name; an empty text is absent. NULL when both
// texts are empty.
NetResultExtra* NewAnswerExtra(std::string_view ticket, std::string_view virusName);
// A block from a stored ticket alone; NULL for an empty ticket.
NetResultExtra* NewTicketExtra(std::string_view ticket);
// A copy of the whole block (its total size); NULL for NULL.
NetResultExtra* CopyNetResultExtra(const NetResultExtra* block);
void FreeNetResultExtra(NetResultExtra* block);

// The texts of a block; empty when absent or when the header points outside the block.
std::string_view ExtraTicket(const NetResultExtra* block);
std::string_view ExtraVirusName(const NetResultExtra* block);
