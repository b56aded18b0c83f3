// The whole toolkit, for the editor.
#pragma once

#include "Backend.h"
#include "CBitmap.h"
#include "CDrawContext.h"
#include "CFrame.h"
#include "CKnob.h"
#include "COnOffButton.h"
#include "CParamDisplay.h"
#include "CVerticalSlider.h"
#include "CView.h"
#include "Types.h"
