// TQ_TextList: a list of text lines kept in a text file, browsed and edited through its GUI object.
#include "framework/exports.h"
#include "textlist/text_list_dsp.h"
#include "textlist/text_list_gui.h"

VK_EXPORT_MODULE_WITH_GUI(vk::textlist::TextListDsp, vk::textlist::TextListGui)
