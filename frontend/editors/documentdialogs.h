// The materials dialog (naming a material, listing the materials) and the
// user-parameter dialog, shown over their form models.
#pragma once

class CMaterialNameDlg;
class CUserParamRequest;
class QWidget;

// Runs the materials dialog for the form; true when it closed with OK.
bool RunMaterialNameDialog(CMaterialNameDlg& form, QWidget* parent);
// Runs the user-parameter dialog; after OK the request holds the parameter.
bool RunUserParamDialog(CUserParamRequest& request, QWidget* parent);
