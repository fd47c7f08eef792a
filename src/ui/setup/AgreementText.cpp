/*
 * Supplies the licence agreement as one translatable rich-text string, which the agreement window
 * loads into its read-only text area.
 */
#include "ui/setup/EULAWindow.h"

// Plain wording on purpose: the people who accept this are school staff, not
// lawyers, and it has to say what the program does with their data.
QString EULAWindow::AgreementText()
{
    // The raw string literal keeps the markup's quotes and line breaks exactly as written. tr()
    // matches translations by the exact source text, so any change to the wording leaves existing
    // translations unmatched until they are redone. The text makes statements the program has to
    // stay true to: the directory copy is kept encrypted in the user folder, the update check
    // sends only version, release stage and operating system name, error reports go out only when
    // the user sends them, and no usage data is collected. Changing any of that behaviour means
    // changing this text with it.
    return tr(R"(<h2>Dirkwell Software License Agreement</h2>
<p>Please read this agreement before you use Dirkwell. By pressing <b>Accept</b> you agree to it.
If you do not agree, press <b>Cancel</b> and do not use the software.</p>

<h3>1. What you may do</h3>
<p>You may install Dirkwell on the computers you use for your work at your school and run it there.
You may make a copy for backup. The software stays the property of its makers; you receive a licence
to use it, not ownership of it.</p>

<h3>2. What you may not do</h3>
<p>You may not sell, rent or lend the software, remove its copyright notices, or change, take apart
or reverse-engineer it except where the law allows this in spite of this agreement.</p>

<h3>3. Your school's data</h3>
<p>Dirkwell copies directory information (names, roles, e-mail addresses, courses and classes) from
your school's Veracross system onto your computer, using the API credentials you give it. That copy
is kept in an encrypted file in your user folder and is used only to find records and open them in
your browser. You are responsible for having permission to use those credentials and that
information, and for keeping your computer and your credentials safe. Dirkwell is not made, endorsed
or supported by Veracross.</p>

<h3>4. What is sent over the network</h3>
<p>Dirkwell talks to your school's Veracross API when you ask it to refresh its data. If update
notifications are switched on, it asks its makers' server whether a newer version exists, sending
its version number, release stage and the name of your operating system. If error reporting is switched on and
something goes wrong, it shows you an error report; the report is sent to the makers only when you
choose to send it. The usage-data switch only records your answer: Dirkwell collects and sends no
usage data. Apart from what an error report that you send contains (you can read it first), no
directory information is sent to the makers.</p>

<h3>5. No warranty</h3>
<p>The software is provided "as is", without any warranty, express or implied, including any warranty
that it is fit for a particular purpose, free of errors, or that it will run without interruption.
You use it at your own risk.</p>

<h3>6. Limit of liability</h3>
<p>As far as the law allows, the makers are not liable for any loss or damage that comes from using
or not being able to use the software, including lost data, lost time or wrong information shown
from your school's records.</p>

<h3>7. End of the licence</h3>
<p>This licence ends if you break any part of this agreement. When it ends you must stop using the
software and delete every copy of it, including the data it has stored.</p>

<h3>8. Whole agreement</h3>
<p>This is the whole agreement about the software between you and its makers. If a part of it cannot
be enforced, the rest still applies.</p>)");
}
