// The terminal message layer: MessageManager and the message classes live beside this file.
namespace zem_message_layer {
int linked() { return 1; }
}  // namespace zem_message_layer
