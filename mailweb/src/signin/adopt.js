// Hands the sign-in code to the mail service as an ordinary form POST of the page, so that the
// window shows the service's answer. The application calls this function expression at once
// with the adopt address, the code and the verifier, each as a JSON string literal.
(function (action, code, verifier) {
  var form = document.createElement("form");
  form.method = "POST";
  form.action = action;
  var fields = [["code", code], ["verifier", verifier]];
  for (var i = 0; i < fields.length; i++) {
    var input = document.createElement("input");
    input.type = "hidden";
    input.name = fields[i][0];
    input.value = fields[i][1];
    form.appendChild(input);
  }
  document.body.appendChild(form);
  form.submit();
})
