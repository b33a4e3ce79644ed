// The cloud metadata script. It is stored laid out with TABs and sent as one
// command line: statements are joined by semicolons, the TABs are removed
// and the double quotes doubled for the SSH client's command line. So every
// piece ends with a blank or a semicolon, and no backslash ever stands
// right before a double quote (the C runtime would take it as an escape).
//
// AWS, Google Cloud and Azure all answer at the same link-local address;
// requests never go through a proxy named in the environment, which would
// answer for them.
// Every request but the AWS token one has a one-second connect time-out;
// the watchdog of the command bounds the whole run.
// The service's answers are the machine's text: a line feed inside one
// becomes a blank before it is printed, so that no value starts a line of
// its own (and so a key of its own).
#include <string>

#include "collectors/cpu_cloud.h"

namespace {

const char kCloudMetadataScript[] =
    "md=http://169.254.169.254; "
    "status_line=\"\\n%{http_code}\"; "
    // AWS: a session token when the service gives one, else plain requests.
    "answer=$(curl -s --noproxy '*' -X PUT -H \"X-aws-ec2-metadata-token-ttl-seconds: 600\" -w \"$status_line\" "
    "\"$md/latest/api/token\"); "
    "token=''; "
    "aws=0; "
    "if [ \"$(echo \"$answer\" | tail -n 1)\" = 200 ]; then "
    "\ttoken=$(echo \"$answer\" | head -n 1); "
    "\taws=1; "
    "elif [ \"$(curl -s --noproxy '*' --connect-timeout 1 -w \"$status_line\" \"$md/latest/meta-data/instance-id\" | "
    "tail -n 1)\" "
    "= 200 ]; then "
    "\taws=1; "
    "fi; "
    "if [ $aws -eq 0 ]; then "
    "\techo 'Not a AWS Instance'; "
    "else "
    "\taws_get() { curl -s --noproxy '*' --connect-timeout 1 -L -H \"X-aws-ec2-metadata-token:$token\" "
    "\"$md/latest/$1\"; }; "
    "\tid=$(aws_get meta-data/instance-id); "
    "\tif [ -n \"$id\" ]; then "
    "\t\ttype=$(aws_get meta-data/instance-type); "
    "\t\tip=$(aws_get meta-data/public-ipv4 | head -n 1 | grep -E '^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$'); "
    "\t\taccount=$(aws_get dynamic/instance-identity/document | grep accountId | "
    "sed -n 's/.*\"accountId\" : \"\\(.*\\)\",.*/\\1/p'); "
    "\t\tinfo=$(aws_get dynamic/instance-identity/document | tr '\\n' ' '); "
    "\t\tzone=$(aws_get meta-data/placement/availability-zone); "
    "\t\tid=${id//$'\\n'/ } type=${type//$'\\n'/ } ip=${ip//$'\\n'/ } account=${account//$'\\n'/ } "
    "zone=${zone//$'\\n'/ }; "
    "\t\techo 'Provider: AWS'; "
    "\t\tif echo \"$id\" | grep -q Unauthorized; then "
    "\t\t\techo 'AWS collection error'; "
    "\t\telse "
    "\t\t\techo \"InstanceId: $id\"; "
    "\t\t\techo \"InstanceType: $type\"; "
    "\t\t\techo \"InstancePublicIP: $ip\"; "
    "\t\t\techo \"AccountId: $account\"; "
    "\t\t\techo \"InstanceCloudInfo: $info\"; "
    "\t\t\techo \"AwsZone: $zone\"; "
    "\t\t\techo \"AWS Instance Id = $id\"; "
    "\t\t\texit 0; "
    "\t\tfi; "
    "\tfi; "
    "fi; "
    // Google Cloud.
    "gcp_get() { curl -s --noproxy '*' --connect-timeout 1 -H 'Metadata-Flavor: Google' \"$md/computeMetadata/v1/$1\"; "
    "}; "
    "if [ \"$(curl -s --noproxy '*' --connect-timeout 1 -H 'Metadata-Flavor: Google' -w \"$status_line\" "
    "\"$md/computeMetadata/v1/instance/id\" | tail -n 1)\" != 200 ]; then "
    "\techo 'Not a Google Instance'; "
    "else "
    "\tid=$(gcp_get instance/id); "
    "\tif [ -n \"$id\" ]; then "
    "\t\ttype=$(gcp_get instance/machine-type); "
    "\t\tip=$(gcp_get instance/network-interfaces/0/access-configs/0/external-ip | head -n 1 | "
    "grep -E '^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$'); "
    "\t\taccount=$(gcp_get project/numeric-project-id); "
    // The SSH keys of the project are no business of the inventory.
    "\t\tinfo=$(curl -s --noproxy '*' --connect-timeout 1 -H 'Metadata-Flavor:Google' "
    "\"$md/computeMetadata/v1/instance/?recursive=true\" | tr '\\n' ' ' | "
    "sed 's|{\"sshKeys\":[-^\"a-zA-Z0-9 \\/+=:]*}||g'); "
    "\t\tid=${id//$'\\n'/ } type=${type//$'\\n'/ } ip=${ip//$'\\n'/ } account=${account//$'\\n'/ }; "
    "\t\techo 'Provider: GCP'; "
    "\t\techo \"InstanceId: $id\"; "
    "\t\techo \"InstanceType: $type\"; "
    "\t\techo \"InstancePublicIP: $ip\"; "
    "\t\techo \"AccountId: $account\"; "
    "\t\techo \"InstanceCloudInfo: $info\"; "
    "\t\techo \"Google Instance Id = $id\"; "
    "\t\texit 0; "
    "\tfi; "
    "fi; "
    // Azure.
    "az_get() { curl -s --noproxy '*' --connect-timeout 1 -H 'Metadata:true' \"$md/metadata/$1\"; }; "
    // Only an answer with status 200 is the service's: an error page from
    // anything else at that address is no Azure machine.
    "answer=$(curl -s --noproxy '*' --connect-timeout 1 -H 'Metadata:true' -w \"$status_line\" "
    "\"$md/metadata/instance/compute/vmId?api-version=2017-12-01&format=text\"); "
    "id=$(echo \"$answer\" | sed '$d'); "
    "if [ \"$(echo \"$answer\" | tail -n 1)\" != 200 ] || [ -z \"$id\" ] || echo \"$id\" | grep -qi 'not found'; then "
    "\techo 'Not a Azure Instance'; "
    "else "
    "\ttype=$(az_get 'instance/compute/vmSize?api-version=2017-12-01&format=text'); "
    "\tip=$(az_get "
    "'instance/network/interface/0/ipv4/ipAddress/0/publicIpAddress?api-version=2017-12-01&format=text'); "
    "\taccount=$(az_get 'instance/compute/subscriptionId?api-version=2018-10-01&format=text'); "
    "\tinfo=$(az_get 'instance?api-version=2017-12-01&format=json' | tr '\\n' ' '); "
    "\tid=${id//$'\\n'/ } type=${type//$'\\n'/ } ip=${ip//$'\\n'/ } account=${account//$'\\n'/ }; "
    "\techo 'Provider: Azure'; "
    "\techo \"InstanceId: $id\"; "
    "\techo \"InstanceType: $type\"; "
    "\techo \"InstancePublicIP: $ip\"; "
    "\techo \"AccountId: $account\"; "
    "\techo \"InstanceCloudInfo: $info\"; "
    "\techo \"Azure Instance Id = $id\"; "
    "fi";

}  // namespace

std::string GetCloudMetadataScript() {
    std::string script;
    for (const char* c = kCloudMetadataScript; *c != '\0'; ++c) {
        if (*c == '\t') continue;
        script += *c;
        if (*c == '"') script += '"';
    }
    return script;
}
